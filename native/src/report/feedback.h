// Feedback from the contact form: uploaded whatever the send_errors setting
// says, never thinned, never logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "report/report.h"
#include "util/result.h"

namespace auro {

// The answer before init_reports has run.
inline constexpr std::string_view kNotReady = "не готово";

// The uploaded document; a missing report becomes the empty text.
nlohmann::json feedback_document(const ReportConfig& config, std::string_view category,
                                 std::string_view message, std::string_view contact,
                                 const std::optional<std::string>& report);

// The ticket number of the server's answer: its member "number" when that is
// a non-negative integer, else 0.
std::uint64_t ticket_number(const nlohmann::json& answer);

// Uploads the feedback with the process's report configuration and returns
// the ticket number, or the error text to show ("не готово" before
// init_reports, else post_json's texts unchanged). Blocking: run it off the
// event loop. `report` is the diagnostics report text when the user attached it.
Result<std::uint64_t> post_feedback(std::string_view category, std::string_view message,
                                    std::string_view contact,
                                    const std::optional<std::string>& report);

// The same with an explicit configuration.
Result<std::uint64_t> post_feedback(const ReportConfig& config, std::string_view category,
                                    std::string_view message, std::string_view contact,
                                    const std::optional<std::string>& report);

}  // namespace auro
