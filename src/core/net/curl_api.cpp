/*
 * Loads libcurl at run time and fills a table of function pointers that callers use in place of
 * linked functions. The first curl_api() call runs load(), which opens the library, resolves the
 * names and then initialises libcurl through the table itself. An Error from any of these steps
 * gains one common context.
 */
#include "core/net/curl_api.hpp"

#include "common/error.hpp"
#include "common/os/shared_library.hpp"

namespace pxk::net {
namespace {

template <class F>
void resolve(const os::SharedLibrary& library, F& function, const char* name) {
  // The cast takes the field's type on trust: a name that belongs to another field would compile
  // and fail only when called.
  function = reinterpret_cast<F>(library.symbol(name));
}

CurlApi load() {
  try {
    const auto library = os::SharedLibrary::open(os::library_file_names("curl", 4));
    CurlApi api{};
    resolve(library, api.global_init, "curl_global_init");
    resolve(library, api.easy_init, "curl_easy_init");
    resolve(library, api.easy_cleanup, "curl_easy_cleanup");
    resolve(library, api.easy_setopt, "curl_easy_setopt");
    resolve(library, api.easy_reset, "curl_easy_reset");
    resolve(library, api.easy_getinfo, "curl_easy_getinfo");
    resolve(library, api.easy_strerror, "curl_easy_strerror");
    resolve(library, api.multi_init, "curl_multi_init");
    resolve(library, api.multi_cleanup, "curl_multi_cleanup");
    resolve(library, api.multi_add_handle, "curl_multi_add_handle");
    resolve(library, api.multi_remove_handle, "curl_multi_remove_handle");
    resolve(library, api.multi_perform, "curl_multi_perform");
    resolve(library, api.multi_poll, "curl_multi_poll");
    resolve(library, api.multi_wakeup, "curl_multi_wakeup");
    resolve(library, api.multi_info_read, "curl_multi_info_read");
    resolve(library, api.multi_strerror, "curl_multi_strerror");
    resolve(library, api.slist_append, "curl_slist_append");
    resolve(library, api.slist_free_all, "curl_slist_free_all");
    const CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) throw Error(api.easy_strerror(rc));
    return api;
  } catch (const Error& e) {
    throw e.context("HTTP client initialisation failed");
  }
}

}  // namespace

const CurlApi& curl_api() {
  // Threads that arrive during the first load wait for it, so global_init does not run
  // concurrently from here.
  static const CurlApi api = load();  // a throwing first call leaves it to the next one
  return api;
}

}  // namespace pxk::net
