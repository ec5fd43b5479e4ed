#pragma once
// What libcurl says where its builds differ.

namespace pxk::testing {

// An address pxk never fetches, for a redirect to it: a local file.
inline constexpr const char* kFileAddress = "file:///etc/hostname";

// libcurl's error for a redirect to kFileAddress. Debian's libcurl knows the scheme and refuses it
// (pxk allows HTTP and HTTPS alone); the Windows build, made for HTTP and HTTPS only, does not
// take the address for a URL at all.
#ifdef _WIN32
inline constexpr const char* kFileRedirectRefused = "URL using bad/illegal format or missing URL";
#else
inline constexpr const char* kFileRedirectRefused =
    "Unsupported protocol: Protocol \"file\" not supported or disabled in libcurl";
#endif

}  // namespace pxk::testing
