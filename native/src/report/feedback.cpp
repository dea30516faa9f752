/*
 * Builds the contact form's JSON document, posts it to the "feedback" endpoint through post_json
 * and reads the ticket number from the answer. The short post_feedback overload fetches the
 * configuration stored by init_reports and hands off to the explicit one, so both give the same
 * error texts.
 */
#include "report/feedback.h"

namespace auro {

nlohmann::json feedback_document(const ReportConfig& config, std::string_view category,
                                 std::string_view message, std::string_view contact,
                                 const std::optional<std::string>& report) {
  return nlohmann::json{
      {"install", config.install_id},
      {"version", config.version},
      {"os", config.os},
      {"category", category},
      {"message", message},
      {"contact", contact},
      {"report", report.value_or("")},
  };
}

// For example {"number": 42} gives 42, while {"number": -3}, {"number": "7"}, {"number": 1.5}, a
// missing member or an answer that is not an object all give 0.
std::uint64_t ticket_number(const nlohmann::json& answer) {
  if (!answer.is_object()) return 0;
  auto it = answer.find("number");
  if (it == answer.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return 0;
}

Result<std::uint64_t> post_feedback(const ReportConfig& config, std::string_view category,
                                    std::string_view message, std::string_view contact,
                                    const std::optional<std::string>& report) {
  auto answer = post_json(config.api, "feedback",
                          feedback_document(config, category, message, contact, report));
  // A failed post keeps post_json's text; a 200 whose answer has no usable number still succeeds,
  // with ticket 0.
  if (!answer) return fail(answer.error());
  return ticket_number(*answer);
}

Result<std::uint64_t> post_feedback(std::string_view category, std::string_view message,
                                    std::string_view contact,
                                    const std::optional<std::string>& report) {
  const ReportConfig* config = report_config();
  if (!config) return fail(std::string(kNotReady));
  return post_feedback(*config, category, message, contact, report);
}

}  // namespace auro
