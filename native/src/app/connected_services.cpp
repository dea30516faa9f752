#include "app/connected_services.h"

namespace auro {

Services connected_services() {
  Services services;
  // windows_build_ok keeps its default: always true on Linux.
  return services;
}

}  // namespace auro
