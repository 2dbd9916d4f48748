// libcurl and libarchive are loaded when a program first uses them, not when it starts: with the libraries they
// pull in they are most of the shared objects a start would load and relocate, and most runs (`qov version`, a
// module call) never make a request or an archive. Each function the tree calls is defined here under its own
// name and hands the call to the library's, found on the first call. The programs link neither library.
//
// The list follows the calls in the tree: a call to a function of either library that is missing here fails to
// link, and is added with one line (its declaration as the library's header gives it).
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <archive.h>
#include <archive_entry.h>
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

namespace {

void* open_library(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "%s cannot be loaded: %s\n", soname, ::dlerror());
    std::_Exit(127);
  }
  return handle;
}

void* curl_library() {
  static void* const handle = open_library("libcurl.so.4");
  return handle;
}

void* archive_library() {
  static void* const handle = open_library("libarchive.so.13");
  return handle;
}

template <typename F>
F symbol(void* library, const char* name) {
  void* p = ::dlsym(library, name);
  if (p == nullptr) {
    std::fprintf(stderr, "%s cannot be found in its library: %s\n", name, ::dlerror());
    std::_Exit(127);
  }
  return reinterpret_cast<F>(p);
}

}  // namespace

#define QOV_LAZY(library, ret, name, params, args)                     \
  ret name params {                                                     \
    static const auto real = symbol<decltype(&name)>(library(), #name); \
    return real args;                                                   \
  }

extern "C" {

QOV_LAZY(curl_library, void, curl_easy_cleanup, (CURL* a0), (a0))
QOV_LAZY(curl_library, CURL*, curl_easy_init, (), ())
QOV_LAZY(curl_library, CURLcode, curl_easy_perform, (CURL* a0), (a0))
QOV_LAZY(curl_library, void, curl_easy_reset, (CURL* a0), (a0))
QOV_LAZY(curl_library, const char*, curl_easy_strerror, (CURLcode a0), (a0))
QOV_LAZY(curl_library, void, curl_free, (void* a0), (a0))
QOV_LAZY(curl_library, CURLcode, curl_global_init, (long a0), (a0))
QOV_LAZY(curl_library, struct curl_slist*, curl_slist_append, (struct curl_slist* a0, const char* a1), (a0, a1))
QOV_LAZY(curl_library, void, curl_slist_free_all, (struct curl_slist* a0), (a0))
QOV_LAZY(curl_library, CURLU*, curl_url, (), ())
QOV_LAZY(curl_library, void, curl_url_cleanup, (CURLU* a0), (a0))
QOV_LAZY(curl_library, CURLUcode, curl_url_get, (CURLU* a0, CURLUPart a1, char** a2, unsigned int a3), (a0, a1, a2, a3))
QOV_LAZY(curl_library, CURLUcode, curl_url_set, (CURLU* a0, CURLUPart a1, const char* a2, unsigned int a3), (a0, a1, a2, a3))

// The option's type follows from its number, as in libcurl itself.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  static const auto real = symbol<decltype(&curl_easy_setopt)>(curl_library(), "curl_easy_setopt");
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = real(curl, option, va_arg(ap, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT || option >= CURLOPTTYPE_BLOB) {
    rc = real(curl, option, va_arg(ap, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = real(curl, option, va_arg(ap, void (*)()));
  } else {
    rc = real(curl, option, va_arg(ap, curl_off_t));
  }
  va_end(ap);
  return rc;
}

// Every answer is written through a pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  static const auto real = symbol<decltype(&curl_easy_getinfo)>(curl_library(), "curl_easy_getinfo");
  va_list ap;
  va_start(ap, info);
  CURLcode rc = real(curl, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

QOV_LAZY(archive_library, void, archive_entry_copy_stat, (struct archive_entry* a0, const struct stat* a1), (a0, a1))
QOV_LAZY(archive_library, __LA_MODE_T, archive_entry_filetype, (struct archive_entry* a0), (a0))
QOV_LAZY(archive_library, void, archive_entry_free, (struct archive_entry* a0), (a0))
QOV_LAZY(archive_library, const char*, archive_entry_hardlink, (struct archive_entry* a0), (a0))
QOV_LAZY(archive_library, time_t, archive_entry_mtime, (struct archive_entry* a0), (a0))
QOV_LAZY(archive_library, long, archive_entry_mtime_nsec, (struct archive_entry* a0), (a0))
QOV_LAZY(archive_library, struct archive_entry*, archive_entry_new, (), ())
QOV_LAZY(archive_library, const char*, archive_entry_pathname, (struct archive_entry* a0), (a0))
QOV_LAZY(archive_library, __LA_MODE_T, archive_entry_perm, (struct archive_entry* a0), (a0))
QOV_LAZY(archive_library, void, archive_entry_set_filetype, (struct archive_entry* a0, unsigned int a1), (a0, a1))
QOV_LAZY(archive_library, void, archive_entry_set_hardlink, (struct archive_entry* a0, const char* a1), (a0, a1))
QOV_LAZY(archive_library, void, archive_entry_set_mtime, (struct archive_entry* a0, time_t a1, long a2), (a0, a1, a2))
QOV_LAZY(archive_library, void, archive_entry_set_pathname, (struct archive_entry* a0, const char* a1), (a0, a1))
QOV_LAZY(archive_library, void, archive_entry_set_perm, (struct archive_entry* a0, __LA_MODE_T a1), (a0, a1))
QOV_LAZY(archive_library, void, archive_entry_set_size, (struct archive_entry* a0, la_int64_t a1), (a0, a1))
QOV_LAZY(archive_library, void, archive_entry_set_symlink, (struct archive_entry* a0, const char* a1), (a0, a1))
QOV_LAZY(archive_library, la_int64_t, archive_entry_size, (struct archive_entry* a0), (a0))
QOV_LAZY(archive_library, int, archive_entry_size_is_set, (struct archive_entry* a0), (a0))
QOV_LAZY(archive_library, void, archive_entry_sparse_add_entry, (struct archive_entry* a0, la_int64_t a1, la_int64_t a2), (a0, a1, a2))
QOV_LAZY(archive_library, const char*, archive_entry_symlink, (struct archive_entry* a0), (a0))
QOV_LAZY(archive_library, const char*, archive_error_string, (struct archive* a0), (a0))
QOV_LAZY(archive_library, int, archive_read_close, (struct archive* a0), (a0))
QOV_LAZY(archive_library, la_ssize_t, archive_read_data, (struct archive* a0, void* a1, size_t a2), (a0, a1, a2))
QOV_LAZY(archive_library, int, archive_read_data_block, (struct archive* a0, const void** a1, size_t* a2, la_int64_t* a3), (a0, a1, a2, a3))
QOV_LAZY(archive_library, int, archive_read_free, (struct archive* a0), (a0))
QOV_LAZY(archive_library, struct archive*, archive_read_new, (), ())
QOV_LAZY(archive_library, int, archive_read_next_header, (struct archive* a0, struct archive_entry** a1), (a0, a1))
QOV_LAZY(archive_library, int, archive_read_open_filename, (struct archive* a0, const char* a1, size_t a2), (a0, a1, a2))
QOV_LAZY(archive_library, int, archive_read_open_memory, (struct archive* a0, const void* a1, size_t a2), (a0, a1, a2))
QOV_LAZY(archive_library, int, archive_read_support_filter_gzip, (struct archive* a0), (a0))
QOV_LAZY(archive_library, int, archive_read_support_format_tar, (struct archive* a0), (a0))
QOV_LAZY(archive_library, int, archive_read_support_format_zip, (struct archive* a0), (a0))
QOV_LAZY(archive_library, int, archive_write_add_filter_gzip, (struct archive* a0), (a0))
QOV_LAZY(archive_library, int, archive_write_close, (struct archive* a0), (a0))
QOV_LAZY(archive_library, la_ssize_t, archive_write_data, (struct archive* a0, const void* a1, size_t a2), (a0, a1, a2))
QOV_LAZY(archive_library, int, archive_write_free, (struct archive* a0), (a0))
QOV_LAZY(archive_library, int, archive_write_header, (struct archive* a0, struct archive_entry* a1), (a0, a1))
QOV_LAZY(archive_library, struct archive*, archive_write_new, (), ())
QOV_LAZY(archive_library, int, archive_write_open, (struct archive* a0, void* a1, archive_open_callback* a2, archive_write_callback* a3, archive_close_callback* a4), (a0, a1, a2, a3, a4))
QOV_LAZY(archive_library, int, archive_write_open_fd, (struct archive* a0, int a1), (a0, a1))
QOV_LAZY(archive_library, int, archive_write_open_filename, (struct archive* a0, const char* a1), (a0, a1))
QOV_LAZY(archive_library, int, archive_write_set_bytes_in_last_block, (struct archive* a0, int a1), (a0, a1))
QOV_LAZY(archive_library, int, archive_write_set_filter_option, (struct archive* a0, const char* a1, const char* a2, const char* a3), (a0, a1, a2, a3))
QOV_LAZY(archive_library, int, archive_write_set_format_pax_restricted, (struct archive* a0), (a0))
QOV_LAZY(archive_library, int, archive_write_set_format_zip, (struct archive* a0), (a0))

}  // extern "C"
