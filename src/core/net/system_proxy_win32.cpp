#include <windows.h>
#include <winhttp.h>

#include <string>

#include "core/net/system_proxy.hpp"

namespace pxk::net {
namespace {

std::string utf8(const wchar_t* w) {
  if (!w || !*w) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

}  // namespace

std::optional<PlatformProxySetting> system_proxy_setting() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::nullopt;
  PlatformProxySetting setting{utf8(config.lpszProxy), utf8(config.lpszProxyBypass)};
  // The strings belong to the caller and are released with GlobalFree.
  if (config.lpszAutoConfigUrl) GlobalFree(config.lpszAutoConfigUrl);
  if (config.lpszProxy) GlobalFree(config.lpszProxy);
  if (config.lpszProxyBypass) GlobalFree(config.lpszProxyBypass);
  if (setting.proxy.empty()) return std::nullopt;
  return setting;
}

}  // namespace pxk::net
