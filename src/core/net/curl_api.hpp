#pragma once
// libcurl's entry points, reached through one table that is filled when the first HTTP client is
// made, not when pxk starts: libcurl and the libraries it brings cost several milliseconds of
// start-up that commands without network traffic (help, options, detect) should not pay.

#include <curl/curl.h>

namespace pxk::net {

struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// The table of a loaded and globally initialised libcurl; loaded on the first call, shared by
// all threads. Throws pxk::Error "HTTP client initialisation failed" over the reason when the
// library cannot be loaded or initialised (a later call tries again).
const CurlApi& curl_api();

}  // namespace pxk::net
