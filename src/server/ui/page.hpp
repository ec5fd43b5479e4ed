#pragma once

#include <string_view>

// The web page as the program carries it: the sources of this folder joined into one document
// when the program is built (cmake/ui_page.cmake, target pxk_ui).
namespace pxk::server::ui {

// The whole document, UTF-8, with its style sheet and scripts inline. A constant of the program.
std::string_view page_document();

// The content-security-policy value to send with the document. Its script-src allows the two
// inline scripts by their SHA-256 hashes, taken from the very bytes of page_document(), and
// nothing else; base-uri and form-action are 'none'.
std::string_view content_security_policy();

}  // namespace pxk::server::ui
