// The product's web service, as the application's configuration (config/app.json,
// "webService") names it when the program is built.
#pragma once

#include <string>
#include <vector>

namespace vorda::runtime {

// The service's origin: "https://vorda.app".
const std::string& web_service_origin();
// Its host alone: "vorda.app".
std::string web_service_host();
// The web hosts of the maker's older products whose addresses now mean this service, in
// the order they are replaced.
const std::vector<std::string>& older_web_hosts();

}  // namespace vorda::runtime
