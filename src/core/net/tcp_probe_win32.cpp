/*
 * Tests TCP reachability through Winsock and its wide-character resolver. tcp_reachable first
 * makes sure Winsock is started, since the other socket calls depend on it, then converts name and
 * port and lets connect_within try at most two resolved addresses.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "core/net/tcp_probe.hpp"

namespace pxk::net {
namespace {

bool winsock_ready() {
  // The static initialiser runs WSAStartup once per process, even when first calls overlap. A
  // failure is remembered too, and every later probe then returns false.
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

bool connect_within(const ADDRINFOW& a, std::chrono::milliseconds limit) {
  SOCKET s = ::socket(a.ai_family, a.ai_socktype, a.ai_protocol);
  if (s == INVALID_SOCKET) return false;
  u_long non_blocking = 1;
  bool ok = false;
  // In blocking mode connect would wait for the system's own timeout instead of `limit`, so a
  // socket that can't be switched isn't tried.
  if (::ioctlsocket(s, FIONBIO, &non_blocking) == 0) {
    if (::connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) == 0) {
      ok = true;
    } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
      WSAPOLLFD p{};
      p.fd = s;
      p.events = POLLWRNORM;
      if (WSAPoll(&p, 1, static_cast<INT>(limit.count())) > 0 && !(p.revents & (POLLERR | POLLHUP))) {
        int err = 0;
        int len = sizeof err;
        ok = ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 && err == 0;
      }
    }
  }
  ::closesocket(s);
  return ok;
}

std::wstring wide(const std::string& s) {
  // MultiByteToWideChar rejects a length of 0, hence the early return. For other input the
  // explicit length keeps the terminator out of `n`, so `out` holds just the text.
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

}  // namespace

bool tcp_reachable(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit) {
  if (!winsock_ready()) return false;
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* list = nullptr;
  const std::wstring name = wide(host);
  const std::wstring service = std::to_wstring(port);
  if (GetAddrInfoW(name.c_str(), service.c_str(), &hints, &list) != 0 || !list) return false;
  bool ok = false;
  int tried = 0;
  // Each try gets the full limit: with 500 ms, two addresses that never answer take about one
  // second.
  for (ADDRINFOW* a = list; a && tried < 2 && !ok; a = a->ai_next, ++tried) ok = connect_within(*a, limit);
  FreeAddrInfoW(list);
  return ok;
}

}  // namespace pxk::net
