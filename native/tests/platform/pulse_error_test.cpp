/*
 * Checks that pulse_error_text gives a fixed prefix, the library's message for the code, and the
 * code itself as eight uppercase hex digits in parentheses.
 */
#include "platform/pulse_connection.h"

#include <gtest/gtest.h>

namespace auro {
namespace {

TEST(PulseErrorText, Form) {
  EXPECT_EQ(pulse_error_text(PA_ERR_KILLED), "PulseAudio returned an error: Entity killed (0x0000000C)");
  EXPECT_EQ(pulse_error_text(PA_ERR_NOENTITY), "PulseAudio returned an error: No such entity (0x00000005)");
  EXPECT_EQ(pulse_error_text(PA_ERR_TIMEOUT), "PulseAudio returned an error: Timeout (0x00000008)");
}

}  // namespace
}  // namespace auro
