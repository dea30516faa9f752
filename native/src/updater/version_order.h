// Which of two versions is newer, as semantic versioning orders them: major,
// minor and patch by number; a pre-release ranks below its release; pre-release
// identifiers compare one by one (numbers by value, below any alphanumeric
// identifier, which compare in ASCII order; a shorter list that is a prefix
// ranks lower); build parts are ignored.
#pragma once

#include <compare>

#include "config/app_config.h"

namespace auro::updater {

std::strong_ordering compare_versions(const config::SemVer& a, const config::SemVer& b);

}  // namespace auro::updater
