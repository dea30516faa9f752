// The services of other modules that the running application is connected
// to. One place, so that a module joins the application by one line here.
#pragma once

#include "app/app.h"

namespace auro {

Services connected_services();

}  // namespace auro
