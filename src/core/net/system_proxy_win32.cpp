#include <windows.h>
#include <winhttp.h>

#include <string>

#include "common/wide_win32.hpp"
#include "core/net/system_proxy.hpp"

namespace pxk::net {
std::optional<PlatformProxySetting> system_proxy_setting() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::nullopt;
  // A missing string reads as empty.
  const auto text = [](const wchar_t* w) { return w ? wide::to_utf8_lossy(w) : std::string(); };
  PlatformProxySetting setting{text(config.lpszProxy), text(config.lpszProxyBypass)};
  // The strings belong to the caller and are released with GlobalFree.
  if (config.lpszAutoConfigUrl) GlobalFree(config.lpszAutoConfigUrl);
  if (config.lpszProxy) GlobalFree(config.lpszProxy);
  if (config.lpszProxyBypass) GlobalFree(config.lpszProxyBypass);
  if (setting.proxy.empty()) return std::nullopt;
  return setting;
}

}  // namespace pxk::net
