/*
 * Serves the web service settings built into the program: the host is cut out of the origin, and
 * the comma list of older hosts is split once, on first use.
 */
#include "runtime/web_service.h"

#include <string_view>

namespace vorda::runtime {

const std::string& web_service_origin() {
  static const std::string origin = VORDA_WEB_SERVICE;
  return origin;
}

std::string web_service_host() {
  std::string_view o = web_service_origin();
  if (auto scheme = o.find("://"); scheme != std::string_view::npos) o.remove_prefix(scheme + 3);
  return std::string(o.substr(0, o.find('/')));
}

const std::vector<std::string>& older_web_hosts() {
  static const std::vector<std::string> hosts = [] {
    std::vector<std::string> out;
    std::string_view all = VORDA_OLDER_WEB_HOSTS;
    while (!all.empty()) {
      auto comma = all.find(',');
      // An empty item is skipped, so "a,,b" gives "a" and "b"; for the last item `comma` is npos
      // and substr takes the rest.
      if (comma != 0) out.emplace_back(all.substr(0, comma));
      if (comma == std::string_view::npos) break;
      all.remove_prefix(comma + 1);
    }
    return out;
  }();
  return hosts;
}

}  // namespace vorda::runtime
