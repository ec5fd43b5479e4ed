// The verification page of the fake Pexara Arena: what the sign-in pop-up opens at the
// `verification_uri`. It shows the user code and approves the device login with one button.
#include "arena.hpp"

namespace pxk::fakes::arena {

namespace {

// Quotes are escaped as well as the angle brackets because the code is placed both in element text
// and in a double-quoted attribute. Working one character at a time keeps the added '&' from being
// escaped again: a<b becomes a&lt;b.
std::string esc(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The body is inserted as HTML without escaping, so callers must pass values from a request or the
// script through esc() first.
std::string document(const std::string& body) {
  std::string html =
      "<!doctype html><html lang=\"zh\"><head><meta charset=\"utf-8\">"
      "<title>Pexara Arena 设备登录（测试）</title></head><body>";
  html += body;
  html += "</body></html>";
  return html;
}

}  // namespace

void Arena::page(Call& call) {
  nlohmann::json reply;
  if (scripted(call, "page", reply)) return;
  std::string code = call.req.get_param_value("user_code");
  if (code.empty()) {
    std::lock_guard lock(mu_);
    // Without a code in the link, the page shows a login still waiting. The loop has no break, so
    // the last one in key order wins; keys sort as text, which puts device-code-10 before
    // device-code-2.
    for (const auto& [device_code, device] : devices_) {
      if (!device.approved) code = device.user_code;
    }
  }
  std::string body = "<h1>设备登录</h1><p>确认码</p><p id=\"user-code\">";
  body += esc(code);
  body +=
      "</p><form method=\"post\" action=\"/device/approve\">"
      "<input type=\"hidden\" name=\"user_code\" value=\"";
  // The hidden field carries the code to page_approve(). If no login was waiting it is empty, and
  // approve() takes an empty code as every login waiting when the button is pressed.
  body += esc(code);
  body += "\"><button id=\"authorize\" type=\"submit\">Authorize</button></form>";
  call.res.set_content(document(body), "text/html; charset=utf-8");
  FakeService::add_headers(reply, call.res);
}

void Arena::page_approve(Call& call) {
  nlohmann::json reply;
  if (scripted(call, "page_approve", reply)) return;
  // approve() locks by itself, so no lock is held here. When no waiting login matches, the page is
  // still sent, with a count of 0.
  const int n = approve(call.req.get_param_value("user_code"));
  std::string body = "<p id=\"approved\">已授权 ";
  body += std::to_string(n);
  body += " 个设备登录，可以关闭此窗口。</p>";
  call.res.set_content(document(body), "text/html; charset=utf-8");
  FakeService::add_headers(reply, call.res);
}

}  // namespace pxk::fakes::arena
