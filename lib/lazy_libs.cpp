// libcurl, libarchive, OpenSSL, libqrencode, libxml2, libpng, libsndfile, libebur128, SQLite, PCRE2 and ICU are
// loaded when a program first uses them, not when it starts: with the libraries they pull in they are most of the shared
// objects a start would load and relocate (OpenSSL alone was more than half of the symbols `qov version` bound, SQLite
// 1,600 symbols of a server start), and most runs (`qov version`, a module call) never make a request, an archive, a
// QR code, a hash, a TLS connection, a feed, a picture or a sound, open a database, match a pattern or look up a
// character's properties. Each function
// the tree calls is defined here under its own name and hands the call to the library's, found on the first call.
// The programs link none of these libraries.
//
// The list follows the calls in the tree: a call to a function of these libraries that is missing here fails to
// link, and is added with one line (its declaration as the library's header gives it). Tests that make keys and
// certificates link OpenSSL themselves; their calls of the functions listed here still come through this file.
#include <dlfcn.h>
#include <ebur128.h>
#include <png.h>
#include <sndfile.h>
#include <sqlite3.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
// pcre2.h refuses to compile unless this is set before it is included. With 8, the generic names
// such as pcre2_match become macros for the 8-bit names (pcre2_match_8), which are the ones the
// wrappers near the end define and look up. It also has to agree with the libpcre2-8 library that
// pcre2_library opens.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlstring.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <qrencode.h>

#include "lib/fs.h"
#include "lib/lazy_libs.h"

// A name as the library exports it: ICU's and PCRE2's names are macros for their versioned or 8-bit names.
#define QOV_STRING_OF(x) #x
// Two levels, so the argument is macro-expanded before it is turned into a string.
// QOV_STRING(U_ICU_VERSION_MAJOR_NUM) yields the number's digits rather than the macro's name.
// Inside QOV_LAZY, an ICU name such as u_charType becomes its versioned exported name.
// QOV_STRING_OF alone would give the unexpanded spelling, which dlsym would not find.
#define QOV_STRING(x) QOV_STRING_OF(x)

namespace {

// Opens one shared library for the per-library accessors below. RTLD_NOW resolves all of its
// references at once, so a missing dependency shows up here and not at some later call. RTLD_LOCAL
// keeps its symbols from being used to resolve references in libraries loaded afterwards. The
// function never returns null: on failure it prints the soname and dlerror's text, then ends the
// process.
void* open_library(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "%s cannot be loaded: %s\n", soname, ::dlerror());
    // _Exit ends at once, with status 127, without running atexit handlers or destructors of
    // static objects. This matters because the failure can happen while a function-local static is
    // being initialized, from the accessors or a QOV_LAZY wrapper.
    std::_Exit(127);
  }
  return handle;
}

// Function-local static: the library is opened only on the first call, and C++ runs that
// initialization once even when several threads make the first call together; the others wait for
// it. The handle is never passed to dlclose, so every function pointer taken from it stays valid
// for the rest of the process. The other accessors below follow the same pattern.
void* curl_library() {
  static void* const handle = open_library("libcurl.so.4");
  return handle;
}

void* archive_library() {
  static void* const handle = open_library("libarchive.so.13");
  return handle;
}

// libcrypto serves every X509_, ASN1_, BIO_, ERR_, EVP_, RAND_ and CRYPTO_ wrapper below. The SSL_
// and TLS_ functions are looked up in libssl through ssl_library instead.
void* crypto_library() {
  static void* const handle = open_library("libcrypto.so.3");
  return handle;
}

void* qrencode_library() {
  static void* const handle = open_library("libqrencode.so.4");
  return handle;
}

void* xml_library() {
  static void* const handle = open_library("libxml2.so.2");
  return handle;
}

// The libpng 1.6 soname. It has to match the <png.h> the wrappers' signatures come from, since
// png_image and the other structures are shared with the library.
void* png_library() {
  static void* const handle = open_library("libpng16.so.16");
  return handle;
}

void* sndfile_library() {
  static void* const handle = open_library("libsndfile.so.1");
  return handle;
}

void* ebur128_library() {
  static void* const handle = open_library("libebur128.so.1");
  return handle;
}

void* sqlite_library() {
  static void* const handle = open_library("libsqlite3.so.0");
  return handle;
}

// The 8-bit PCRE2 library, matching PCRE2_CODE_UNIT_WIDTH 8 and the _8 names looked up in it.
void* pcre2_library() {
  static void* const handle = open_library("libpcre2-8.so.0");
  return handle;
}

// ICU's own data library comes with it.
void* icu_library() {
  // The soname is built by string-literal concatenation from the ICU headers' major version: major
  // version N gives "libicuuc.so.N". The library loaded then exports the same versioned names that
  // QOV_STRING produces from those headers.
  static void* const handle = open_library("libicuuc.so." QOV_STRING(U_ICU_VERSION_MAJOR_NUM));
  return handle;
}

// libssl is opened on its own handle. The certificate functions it hands out, such as X509_free,
// are still looked up in libcrypto.
void* ssl_library() {
  static void* const handle = open_library("libssl.so.3");
  return handle;
}

// Looks up `name` in one opened library and returns it as the function pointer type F. Callers
// take F from decltype(&name), so the header's declaration fixes the type of the call. A name that
// cannot be found ends the process with status 127, so the result is never null.
template <typename F>
F symbol(void* library, const char* name) {
  // dlsym on a specific handle searches that library and the ones it depends on, not the program
  // itself. The wrappers in this file, which carry the same names, are therefore never found in
  // place of the library's functions.
  void* p = ::dlsym(library, name);
  if (p == nullptr) {
    std::fprintf(stderr, "%s cannot be found in its library: %s\n", name, ::dlerror());
    std::_Exit(127);
  }
  // Converting a data pointer to a function pointer is only conditionally supported in C++. POSIX
  // platforms, where dlsym exists, support it.
  return reinterpret_cast<F>(p);
}

}  // namespace

// Defines a C function with the library's own name and parameters. Its static `real` pointer is
// filled on the first call, which also opens the library, and later calls go straight through it.
// Within extern "C", a `params` list that differs from the header's declaration is a conflicting
// declaration and fails to compile. `args` must name the parameters in the same order; they are
// forwarded unchanged and the result is returned as is.
#define QOV_LAZY(library, ret, name, params, args)                              \
  ret name params {                                                              \
    static const auto real = symbol<decltype(&name)>(library(), QOV_STRING(name)); \
    return real args;                                                            \
  }

namespace qov::lazy {

// xmlFree is looked up as a data symbol of type xmlFreeFunc: the symbol's address is the address
// of a variable holding a function pointer, not of a function. That is why it cannot go through
// QOV_LAZY. The pointer to the variable is fetched once, but the variable itself is read on every
// call, so the call uses whatever function it holds at that moment.
void xml_free(void* p) {
  static xmlFreeFunc* const real = symbol<xmlFreeFunc*>(xml_library(), "xmlFree");
  (*real)(p);
}

// Loads a library shipped with the program itself and returns one function from it. It looks first
// beside the executable, then in lib/qov under the executable directory's parent. For a program at
// /opt/q/bin/qov and file "x.so", that is /opt/q/bin/x.so, then /opt/q/lib/qov/x.so. The first
// candidate that exists is used. `what` prefixes every message, and every failure ends the process
// with status 127. Nothing is cached, so each call opens and looks up again, and callers keep the
// returned pointer themselves.
void* own_library_function(const char* file, const char* symbol, const char* what) {
  std::vector<std::filesystem::path> candidates;
  // qov::fs::own_program gives an empty path when the program's own file is not known. No
  // candidates are then formed, and the loop below does nothing.
  if (const std::filesystem::path program = qov::fs::own_program(); !program.empty()) {
    const std::filesystem::path dir = program.parent_path();
    candidates = {dir / file, dir.parent_path() / "lib" / "qov" / file};
  }
  std::string tried;
  for (const std::filesystem::path& path : candidates) {
    // Only a missing file moves on to the next candidate. A file that exists but cannot be opened,
    // or lacks the symbol, ends the process instead of falling back to the second path.
    if (!qov::fs::exists(path)) {
      // Gathers the missing paths, separated by ", ", for the final message: "a" after the first,
      // "a, b" after both.
      tried += (tried.empty() ? "" : ", ") + path.string();
      continue;
    }
    // Same flags as open_library. The handle is never closed, so the returned function stays
    // usable for the life of the process.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "%s: %s\n", what, ::dlerror());
      std::_Exit(127);
    }
    void* function = ::dlsym(handle, symbol);
    if (function == nullptr) {
      std::fprintf(stderr, "%s: %s has no %s\n", what, path.c_str(), symbol);
      std::_Exit(127);
    }
    return function;
  }
  // Reached only when no candidate exists. `tried` is empty only when there were no candidates at
  // all, that is, when the program's own path was unknown; the message then says so instead of
  // listing paths.
  std::fprintf(stderr, "%s: %s is not installed (looked for %s)\n", what, file,
               tried.empty() ? "the program's own file" : tried.c_str());
  std::_Exit(127);
}

}  // namespace qov::lazy

extern "C" {

// C linkage, so each wrapper has the unmangled name that the library headers declare. Code
// elsewhere calls these names as if linking the libraries directly. The xmlChar* strings that
// several of these return are released through qov::lazy::xml_free, since xmlFree is no function
// here.
QOV_LAZY(xml_library, xmlNodePtr, xmlDocGetRootElement, (const xmlDoc* a0), (a0))
QOV_LAZY(xml_library, void, xmlFreeDoc, (xmlDocPtr a0), (a0))
QOV_LAZY(xml_library, xmlChar*, xmlGetProp, (const xmlNode* a0, const xmlChar* a1), (a0, a1))
QOV_LAZY(xml_library, xmlChar*, xmlNodeGetContent, (const xmlNode* a0), (a0))
QOV_LAZY(xml_library, xmlChar*, xmlNodeListGetString, (xmlDocPtr a0, const xmlNode* a1, int a2), (a0, a1, a2))
QOV_LAZY(xml_library, xmlDocPtr, xmlReadMemory, (const char* a0, int a1, const char* a2, const char* a3, int a4), (a0, a1, a2, a3, a4))
QOV_LAZY(xml_library, int, xmlStrcmp, (const xmlChar* a0, const xmlChar* a1), (a0, a1))

QOV_LAZY(sndfile_library, int, sf_close, (SNDFILE* a0), (a0))
QOV_LAZY(sndfile_library, int, sf_command, (SNDFILE* a0, int a1, void* a2, int a3), (a0, a1, a2, a3))
QOV_LAZY(sndfile_library, int, sf_error, (SNDFILE* a0), (a0))
QOV_LAZY(sndfile_library, SNDFILE*, sf_open, (const char* a0, int a1, SF_INFO* a2), (a0, a1, a2))
QOV_LAZY(sndfile_library, sf_count_t, sf_readf_float, (SNDFILE* a0, float* a1, sf_count_t a2), (a0, a1, a2))
QOV_LAZY(sndfile_library, const char*, sf_strerror, (SNDFILE* a0), (a0))
QOV_LAZY(sndfile_library, sf_count_t, sf_writef_float, (SNDFILE* a0, const float* a1, sf_count_t a2), (a0, a1, a2))

QOV_LAZY(ebur128_library, int, ebur128_add_frames_float, (ebur128_state* a0, const float* a1, size_t a2), (a0, a1, a2))
QOV_LAZY(ebur128_library, void, ebur128_destroy, (ebur128_state** a0), (a0))
QOV_LAZY(ebur128_library, ebur128_state*, ebur128_init, (unsigned int a0, unsigned long a1, int a2), (a0, a1, a2))
QOV_LAZY(ebur128_library, int, ebur128_loudness_global, (ebur128_state* a0, double* a1), (a0, a1))
QOV_LAZY(ebur128_library, int, ebur128_loudness_window, (ebur128_state* a0, unsigned long a1, double* a2), (a0, a1, a2))

QOV_LAZY(ssl_library, X509*, SSL_get1_peer_certificate, (const SSL* a0), (a0))
QOV_LAZY(crypto_library, void, X509_free, (X509* a0), (a0))
QOV_LAZY(crypto_library, const ASN1_TIME*, X509_get0_notAfter, (const X509* a0), (a0))
QOV_LAZY(crypto_library, int, ASN1_TIME_to_tm, (const ASN1_TIME* a0, struct tm* a1), (a0, a1))

QOV_LAZY(png_library, png_infop, png_create_info_struct, (png_const_structrp a0), (a0))
QOV_LAZY(png_library, png_structp, png_create_write_struct, (png_const_charp a0, png_voidp a1, png_error_ptr a2, png_error_ptr a3), (a0, a1, a2, a3))
QOV_LAZY(png_library, void, png_destroy_write_struct, (png_structpp a0, png_infopp a1), (a0, a1))
QOV_LAZY(png_library, int, png_image_begin_read_from_file, (png_imagep a0, const char* a1), (a0, a1))
QOV_LAZY(png_library, int, png_image_begin_read_from_memory, (png_imagep a0, png_const_voidp a1, size_t a2), (a0, a1, a2))
QOV_LAZY(png_library, int, png_image_finish_read, (png_imagep a0, png_const_colorp a1, void* a2, png_int_32 a3, void* a4), (a0, a1, a2, a3, a4))
QOV_LAZY(png_library, void, png_image_free, (png_imagep a0), (a0))
QOV_LAZY(png_library, int, png_image_write_to_memory, (png_imagep a0, void* a1, png_alloc_size_t* PNG_RESTRICT a2, int a3, const void* a4, png_int_32 a5, const void* a6), (a0, a1, a2, a3, a4, a5, a6))
QOV_LAZY(png_library, void, png_init_io, (png_structrp a0, png_FILE_p a1), (a0, a1))
QOV_LAZY(png_library, void, png_set_IHDR, (png_const_structrp a0, png_inforp a1, png_uint_32 a2, png_uint_32 a3, int a4, int a5, int a6, int a7, int a8), (a0, a1, a2, a3, a4, a5, a6, a7, a8))
QOV_LAZY(png_library, void, png_set_compression_level, (png_structrp a0, int a1), (a0, a1))
QOV_LAZY(png_library, void, png_set_filter, (png_structrp a0, int a1, int a2), (a0, a1, a2))
QOV_LAZY(png_library, jmp_buf*, png_set_longjmp_fn, (png_structrp a0, png_longjmp_ptr a1, size_t a2), (a0, a1, a2))
QOV_LAZY(png_library, void, png_write_end, (png_structrp a0, png_inforp a1), (a0, a1))
QOV_LAZY(png_library, void, png_write_info, (png_structrp a0, png_const_inforp a1), (a0, a1))
QOV_LAZY(png_library, void, png_write_row, (png_structrp a0, png_const_bytep a1), (a0, a1))

QOV_LAZY(qrencode_library, QRcode*, QRcode_encodeString, (const char* a0, int a1, QRecLevel a2, QRencodeMode a3, int a4), (a0, a1, a2, a3, a4))
QOV_LAZY(qrencode_library, void, QRcode_free, (QRcode* a0), (a0))

QOV_LAZY(curl_library, void, curl_easy_cleanup, (CURL* a0), (a0))
QOV_LAZY(curl_library, CURL*, curl_easy_init, (), ())
QOV_LAZY(curl_library, CURLcode, curl_easy_perform, (CURL* a0), (a0))
QOV_LAZY(curl_library, CURLcode, curl_easy_recv, (CURL* a0, void* a1, size_t a2, size_t* a3), (a0, a1, a2, a3))
QOV_LAZY(curl_library, void, curl_easy_reset, (CURL* a0), (a0))
QOV_LAZY(curl_library, CURLcode, curl_easy_send, (CURL* a0, const void* a1, size_t a2, size_t* a3), (a0, a1, a2, a3))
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
  // curl_easy_setopt takes exactly one value after the option, of a type set by the option's
  // range. A variadic function cannot forward its `...` to another variadic function, so the value
  // is read here with that type and passed on as a single argument.
  static const auto real = symbol<decltype(&curl_easy_setopt)>(curl_library(), "curl_easy_setopt");
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  // Options below CURLOPTTYPE_OBJECTPOINT are the CURLOPTTYPE_LONG ones, read as long. Callers
  // must pass a long for them, not an int, as libcurl itself requires. For example,
  // CURLOPT_TIMEOUT takes this branch.
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = real(curl, option, va_arg(ap, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT || option >= CURLOPTTYPE_BLOB) {
    rc = real(curl, option, va_arg(ap, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    // Callback options such as CURLOPT_WRITEFUNCTION lie from CURLOPTTYPE_FUNCTIONPOINT up to
    // CURLOPTTYPE_OFF_T. They are read as a generic function pointer, because a function pointer
    // and a data pointer are distinct kinds in C++.
    rc = real(curl, option, va_arg(ap, void (*)()));
  } else {
    // The remaining range, CURLOPTTYPE_OFF_T up to CURLOPTTYPE_BLOB, takes curl_off_t, such as
    // CURLOPT_POSTFIELDSIZE_LARGE. Reading it as curl_off_t takes its full width where long is
    // narrower.
    rc = real(curl, option, va_arg(ap, curl_off_t));
  }
  // va_end must pair with va_start before returning, whichever branch read the value.
  va_end(ap);
  return rc;
}

// Every answer is written through a pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  // Looked up on the first call, like the QOV_LAZY wrappers; it cannot use the macro because the
  // function is variadic.
  static const auto real = symbol<decltype(&curl_easy_getinfo)>(curl_library(), "curl_easy_getinfo");
  va_list ap;
  va_start(ap, info);
  // A single void* is read whatever `info` is, so the caller's pointer must already be of the type
  // libcurl writes for that CURLINFO.
  CURLcode rc = real(curl, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

// libarchive's reading and writing functions. __LA_MODE_T and la_int64_t are the types that
// <archive.h> and <archive_entry.h> declare these functions with, so the signatures agree with the
// headers.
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

QOV_LAZY(crypto_library, long, BIO_ctrl, (BIO* a0, int a1, long a2, void* a3), (a0, a1, a2, a3))
QOV_LAZY(crypto_library, size_t, BIO_ctrl_pending, (BIO* a0), (a0))
QOV_LAZY(crypto_library, int, BIO_free, (BIO* a0), (a0))
QOV_LAZY(crypto_library, int, BIO_new_bio_pair, (BIO** a0, size_t a1, BIO** a2, size_t a3), (a0, a1, a2, a3))
QOV_LAZY(crypto_library, int, BIO_read, (BIO* a0, void* a1, int a2), (a0, a1, a2))
QOV_LAZY(crypto_library, int, BIO_write, (BIO* a0, const void* a1, int a2), (a0, a1, a2))
QOV_LAZY(crypto_library, void, CRYPTO_free, (void* a0, const char* a1, int a2), (a0, a1, a2))
QOV_LAZY(crypto_library, int, CRYPTO_memcmp, (const void* a0, const void* a1, size_t a2), (a0, a1, a2))
QOV_LAZY(crypto_library, void, ERR_clear_error, (void), ())
QOV_LAZY(crypto_library, unsigned long, ERR_get_error, (void), ())
QOV_LAZY(crypto_library, const char*, ERR_reason_error_string, (unsigned long a0), (a0))
QOV_LAZY(crypto_library, int, EVP_Digest, (const void* a0, size_t a1, unsigned char* a2, unsigned int* a3, const EVP_MD* a4, ENGINE* a5), (a0, a1, a2, a3, a4, a5))
QOV_LAZY(crypto_library, int, EVP_DigestFinal_ex, (EVP_MD_CTX* a0, unsigned char* a1, unsigned int* a2), (a0, a1, a2))
QOV_LAZY(crypto_library, int, EVP_DigestInit_ex, (EVP_MD_CTX* a0, const EVP_MD* a1, ENGINE* a2), (a0, a1, a2))
QOV_LAZY(crypto_library, int, EVP_DigestUpdate, (EVP_MD_CTX* a0, const void* a1, size_t a2), (a0, a1, a2))
QOV_LAZY(crypto_library, int, EVP_DigestVerify, (EVP_MD_CTX* a0, const unsigned char* a1, size_t a2, const unsigned char* a3, size_t a4), (a0, a1, a2, a3, a4))
QOV_LAZY(crypto_library, int, EVP_DigestVerifyInit, (EVP_MD_CTX* a0, EVP_PKEY_CTX** a1, const EVP_MD* a2, ENGINE* a3, EVP_PKEY* a4), (a0, a1, a2, a3, a4))
QOV_LAZY(crypto_library, void, EVP_MD_CTX_free, (EVP_MD_CTX* a0), (a0))
QOV_LAZY(crypto_library, EVP_MD_CTX*, EVP_MD_CTX_new, (void), ())
QOV_LAZY(crypto_library, int, EVP_PBE_scrypt, (const char* a0, size_t a1, const unsigned char* a2, size_t a3, uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7, unsigned char* a8, size_t a9), (a0, a1, a2, a3, a4, a5, a6, a7, a8, a9))
QOV_LAZY(crypto_library, void, EVP_PKEY_free, (EVP_PKEY* a0), (a0))
QOV_LAZY(crypto_library, EVP_PKEY*, EVP_PKEY_new_raw_public_key, (int a0, ENGINE* a1, const unsigned char* a2, size_t a3), (a0, a1, a2, a3))
QOV_LAZY(crypto_library, const EVP_MD*, EVP_sha256, (void), ())
QOV_LAZY(crypto_library, int, RAND_bytes, (unsigned char* a0, int a1), (a0, a1))
QOV_LAZY(crypto_library, X509*, X509_STORE_CTX_get_current_cert, (const X509_STORE_CTX* a0), (a0))
QOV_LAZY(crypto_library, int, X509_STORE_CTX_get_error_depth, (const X509_STORE_CTX* a0), (a0))
QOV_LAZY(crypto_library, void*, X509_STORE_CTX_get_ex_data, (const X509_STORE_CTX* a0, int a1), (a0, a1))
QOV_LAZY(crypto_library, int, X509_check_host, (X509* a0, const char* a1, size_t a2, unsigned int a3, char** a4), (a0, a1, a2, a3, a4))
QOV_LAZY(crypto_library, int, X509_check_ip_asc, (X509* a0, const char* a1, unsigned int a2), (a0, a1, a2))
QOV_LAZY(crypto_library, int, X509_VERIFY_PARAM_set1_ip_asc, (X509_VERIFY_PARAM* a0, const char* a1), (a0, a1))
QOV_LAZY(crypto_library, const char*, X509_verify_cert_error_string, (long a0), (a0))

QOV_LAZY(ssl_library, long, SSL_CTX_ctrl, (SSL_CTX* a0, int a1, long a2, void* a3), (a0, a1, a2, a3))
QOV_LAZY(ssl_library, void, SSL_CTX_free, (SSL_CTX* a0), (a0))
QOV_LAZY(ssl_library, void*, SSL_CTX_get_default_passwd_cb_userdata, (SSL_CTX* a0), (a0))
QOV_LAZY(ssl_library, void*, SSL_CTX_get_ex_data, (const SSL_CTX* a0, int a1), (a0, a1))
QOV_LAZY(ssl_library, SSL_verify_cb, SSL_CTX_get_verify_callback, (const SSL_CTX* a0), (a0))
QOV_LAZY(ssl_library, SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* a0), (a0))
QOV_LAZY(ssl_library, void, SSL_CTX_set_default_passwd_cb_userdata, (SSL_CTX* a0, void* a1), (a0, a1))
QOV_LAZY(ssl_library, int, SSL_CTX_set_default_verify_paths, (SSL_CTX* a0), (a0))
QOV_LAZY(ssl_library, int, SSL_CTX_set_ex_data, (SSL_CTX* a0, int a1, void* a2), (a0, a1, a2))
QOV_LAZY(ssl_library, uint64_t, SSL_CTX_set_options, (SSL_CTX* a0, uint64_t a1), (a0, a1))
QOV_LAZY(ssl_library, void, SSL_CTX_set_verify, (SSL_CTX* a0, int a1, SSL_verify_cb a2), (a0, a1, a2))
QOV_LAZY(ssl_library, int, SSL_accept, (SSL* a0), (a0))
QOV_LAZY(ssl_library, int, SSL_connect, (SSL* a0), (a0))
QOV_LAZY(ssl_library, long, SSL_ctrl, (SSL* a0, int a1, long a2, void* a3), (a0, a1, a2, a3))
QOV_LAZY(ssl_library, void, SSL_free, (SSL* a0), (a0))
QOV_LAZY(ssl_library, X509_VERIFY_PARAM*, SSL_get0_param, (SSL* a0), (a0))
QOV_LAZY(ssl_library, int, SSL_get_error, (const SSL* a0, int a1), (a0, a1))
QOV_LAZY(ssl_library, void*, SSL_get_ex_data, (const SSL* a0, int a1), (a0, a1))
QOV_LAZY(ssl_library, int, SSL_get_ex_data_X509_STORE_CTX_idx, (void), ())
QOV_LAZY(ssl_library, int, SSL_get_shutdown, (const SSL* a0), (a0))
QOV_LAZY(ssl_library, int, SSL_get_verify_mode, (const SSL* a0), (a0))
QOV_LAZY(ssl_library, long, SSL_get_verify_result, (const SSL* a0), (a0))
QOV_LAZY(ssl_library, SSL*, SSL_new, (SSL_CTX* a0), (a0))
QOV_LAZY(ssl_library, int, SSL_read, (SSL* a0, void* a1, int a2), (a0, a1, a2))
QOV_LAZY(ssl_library, int, SSL_set1_host, (SSL* a0, const char* a1), (a0, a1))
QOV_LAZY(ssl_library, void, SSL_set_bio, (SSL* a0, BIO* a1, BIO* a2), (a0, a1, a2))
QOV_LAZY(ssl_library, int, SSL_set_ex_data, (SSL* a0, int a1, void* a2), (a0, a1, a2))
QOV_LAZY(ssl_library, int, SSL_set_fd, (SSL* a0, int a1), (a0, a1))
QOV_LAZY(ssl_library, void, SSL_set_verify, (SSL* a0, int a1, SSL_verify_cb a2), (a0, a1, a2))
QOV_LAZY(ssl_library, int, SSL_shutdown, (SSL* a0), (a0))
QOV_LAZY(ssl_library, int, SSL_write, (SSL* a0, const void* a1, int a2), (a0, a1, a2))
QOV_LAZY(ssl_library, const SSL_METHOD*, TLS_client_method, (void), ())
QOV_LAZY(ssl_library, const SSL_METHOD*, TLS_method, (void), ())
QOV_LAZY(ssl_library, const SSL_METHOD*, TLS_server_method, (void), ())

QOV_LAZY(sqlite_library, int, sqlite3_bind_blob64, (sqlite3_stmt* a0, int a1, const void* a2, sqlite3_uint64 a3, void (*a4)(void*)), (a0, a1, a2, a3, a4))
QOV_LAZY(sqlite_library, int, sqlite3_bind_double, (sqlite3_stmt* a0, int a1, double a2), (a0, a1, a2))
QOV_LAZY(sqlite_library, int, sqlite3_bind_int, (sqlite3_stmt* a0, int a1, int a2), (a0, a1, a2))
QOV_LAZY(sqlite_library, int, sqlite3_bind_int64, (sqlite3_stmt* a0, int a1, sqlite3_int64 a2), (a0, a1, a2))
QOV_LAZY(sqlite_library, int, sqlite3_bind_null, (sqlite3_stmt* a0, int a1), (a0, a1))
QOV_LAZY(sqlite_library, int, sqlite3_bind_parameter_count, (sqlite3_stmt* a0), (a0))
QOV_LAZY(sqlite_library, int, sqlite3_bind_text64, (sqlite3_stmt* a0, int a1, const char* a2, sqlite3_uint64 a3, void (*a4)(void*), unsigned char a5), (a0, a1, a2, a3, a4, a5))
QOV_LAZY(sqlite_library, int, sqlite3_busy_timeout, (sqlite3* a0, int a1), (a0, a1))
QOV_LAZY(sqlite_library, sqlite3_int64, sqlite3_changes64, (sqlite3* a0), (a0))
QOV_LAZY(sqlite_library, int, sqlite3_clear_bindings, (sqlite3_stmt* a0), (a0))
QOV_LAZY(sqlite_library, int, sqlite3_close_v2, (sqlite3* a0), (a0))
QOV_LAZY(sqlite_library, const void*, sqlite3_column_blob, (sqlite3_stmt* a0, int a1), (a0, a1))
QOV_LAZY(sqlite_library, int, sqlite3_column_bytes, (sqlite3_stmt* a0, int a1), (a0, a1))
QOV_LAZY(sqlite_library, int, sqlite3_column_count, (sqlite3_stmt* a0), (a0))
QOV_LAZY(sqlite_library, double, sqlite3_column_double, (sqlite3_stmt* a0, int a1), (a0, a1))
QOV_LAZY(sqlite_library, sqlite3_int64, sqlite3_column_int64, (sqlite3_stmt* a0, int a1), (a0, a1))
QOV_LAZY(sqlite_library, const char*, sqlite3_column_name, (sqlite3_stmt* a0, int a1), (a0, a1))
QOV_LAZY(sqlite_library, const unsigned char*, sqlite3_column_text, (sqlite3_stmt* a0, int a1), (a0, a1))
QOV_LAZY(sqlite_library, int, sqlite3_column_type, (sqlite3_stmt* a0, int a1), (a0, a1))
QOV_LAZY(sqlite_library, const char*, sqlite3_errmsg, (sqlite3* a0), (a0))
QOV_LAZY(sqlite_library, int, sqlite3_exec, (sqlite3* a0, const char* a1, int (*a2)(void*, int, char**, char**), void* a3, char** a4), (a0, a1, a2, a3, a4))
QOV_LAZY(sqlite_library, int, sqlite3_extended_errcode, (sqlite3* a0), (a0))
QOV_LAZY(sqlite_library, int, sqlite3_extended_result_codes, (sqlite3* a0, int a1), (a0, a1))
QOV_LAZY(sqlite_library, int, sqlite3_finalize, (sqlite3_stmt* a0), (a0))
QOV_LAZY(sqlite_library, void, sqlite3_free, (void* a0), (a0))
QOV_LAZY(sqlite_library, int, sqlite3_get_autocommit, (sqlite3* a0), (a0))
QOV_LAZY(sqlite_library, sqlite3_int64, sqlite3_last_insert_rowid, (sqlite3* a0), (a0))
QOV_LAZY(sqlite_library, int, sqlite3_open_v2, (const char* a0, sqlite3** a1, int a2, const char* a3), (a0, a1, a2, a3))
QOV_LAZY(sqlite_library, int, sqlite3_prepare_v2, (sqlite3* a0, const char* a1, int a2, sqlite3_stmt** a3, const char** a4), (a0, a1, a2, a3, a4))
QOV_LAZY(sqlite_library, int, sqlite3_prepare_v3, (sqlite3* a0, const char* a1, int a2, unsigned int a3, sqlite3_stmt** a4, const char** a5), (a0, a1, a2, a3, a4, a5))
QOV_LAZY(sqlite_library, int, sqlite3_reset, (sqlite3_stmt* a0), (a0))
QOV_LAZY(sqlite_library, int, sqlite3_step, (sqlite3_stmt* a0), (a0))

// PCRE2's names are macros for the 8-bit library's own (pcre2_match is pcre2_match_8): the lines name those.
QOV_LAZY(pcre2_library, void, pcre2_code_free_8, (pcre2_code* a0), (a0))
QOV_LAZY(pcre2_library, pcre2_code*, pcre2_compile_8, (PCRE2_SPTR a0, PCRE2_SIZE a1, uint32_t a2, int* a3, PCRE2_SIZE* a4, pcre2_compile_context* a5), (a0, a1, a2, a3, a4, a5))
QOV_LAZY(pcre2_library, pcre2_compile_context*, pcre2_compile_context_create_8, (pcre2_general_context* a0), (a0))
QOV_LAZY(pcre2_library, void, pcre2_compile_context_free_8, (pcre2_compile_context* a0), (a0))
QOV_LAZY(pcre2_library, int, pcre2_get_error_message_8, (int a0, PCRE2_UCHAR* a1, PCRE2_SIZE a2), (a0, a1, a2))
QOV_LAZY(pcre2_library, PCRE2_SIZE*, pcre2_get_ovector_pointer_8, (pcre2_match_data* a0), (a0))
QOV_LAZY(pcre2_library, int, pcre2_jit_compile_8, (pcre2_code* a0, uint32_t a1), (a0, a1))
QOV_LAZY(pcre2_library, void, pcre2_jit_stack_assign_8, (pcre2_match_context* a0, pcre2_jit_callback a1, void* a2), (a0, a1, a2))
QOV_LAZY(pcre2_library, pcre2_jit_stack*, pcre2_jit_stack_create_8, (PCRE2_SIZE a0, PCRE2_SIZE a1, pcre2_general_context* a2), (a0, a1, a2))
QOV_LAZY(pcre2_library, void, pcre2_jit_stack_free_8, (pcre2_jit_stack* a0), (a0))
QOV_LAZY(pcre2_library, int, pcre2_match_8, (const pcre2_code* a0, PCRE2_SPTR a1, PCRE2_SIZE a2, PCRE2_SIZE a3, uint32_t a4, pcre2_match_data* a5, pcre2_match_context* a6), (a0, a1, a2, a3, a4, a5, a6))
QOV_LAZY(pcre2_library, pcre2_match_context*, pcre2_match_context_create_8, (pcre2_general_context* a0), (a0))
QOV_LAZY(pcre2_library, void, pcre2_match_context_free_8, (pcre2_match_context* a0), (a0))
QOV_LAZY(pcre2_library, pcre2_match_data*, pcre2_match_data_create_8, (uint32_t a0, pcre2_general_context* a1), (a0, a1))
QOV_LAZY(pcre2_library, pcre2_match_data*, pcre2_match_data_create_from_pattern_8, (const pcre2_code* a0, pcre2_general_context* a1), (a0, a1))
QOV_LAZY(pcre2_library, void, pcre2_match_data_free_8, (pcre2_match_data* a0), (a0))
QOV_LAZY(pcre2_library, int, pcre2_set_newline_8, (pcre2_compile_context* a0, uint32_t a1), (a0, a1))

QOV_LAZY(icu_library, void, ucasemap_close, (UCaseMap* a0), (a0))
QOV_LAZY(icu_library, UCaseMap*, ucasemap_open, (const char* a0, uint32_t a1, UErrorCode* a2), (a0, a1, a2))
QOV_LAZY(icu_library, int32_t, ucasemap_utf8FoldCase, (const UCaseMap* a0, char* a1, int32_t a2, const char* a3, int32_t a4, UErrorCode* a5), (a0, a1, a2, a3, a4, a5))
QOV_LAZY(icu_library, int32_t, ucasemap_utf8ToLower, (const UCaseMap* a0, char* a1, int32_t a2, const char* a3, int32_t a4, UErrorCode* a5), (a0, a1, a2, a3, a4, a5))
QOV_LAZY(icu_library, int32_t, ucasemap_utf8ToTitle, (UCaseMap* a0, char* a1, int32_t a2, const char* a3, int32_t a4, UErrorCode* a5), (a0, a1, a2, a3, a4, a5))
QOV_LAZY(icu_library, int32_t, ucasemap_utf8ToUpper, (const UCaseMap* a0, char* a1, int32_t a2, const char* a3, int32_t a4, UErrorCode* a5), (a0, a1, a2, a3, a4, a5))
QOV_LAZY(icu_library, int32_t, u_charDigitValue, (UChar32 a0), (a0))
QOV_LAZY(icu_library, UChar32, u_charFromName, (UCharNameChoice a0, const char* a1, UErrorCode* a2), (a0, a1, a2))
QOV_LAZY(icu_library, int8_t, u_charType, (UChar32 a0), (a0))
QOV_LAZY(icu_library, const char*, u_errorName, (UErrorCode a0), (a0))
QOV_LAZY(icu_library, uint8_t, u_getCombiningClass, (UChar32 a0), (a0))
QOV_LAZY(icu_library, int32_t, u_getIntPropertyValue, (UChar32 a0, UProperty a1), (a0, a1))
QOV_LAZY(icu_library, UBool, u_hasBinaryProperty, (UChar32 a0, UProperty a1), (a0, a1))
QOV_LAZY(icu_library, UChar*, u_strFromUTF8, (UChar* a0, int32_t a1, int32_t* a2, const char* a3, int32_t a4, UErrorCode* a5), (a0, a1, a2, a3, a4, a5))
QOV_LAZY(icu_library, char*, u_strToUTF8, (char* a0, int32_t a1, int32_t* a2, const UChar* a3, int32_t a4, UErrorCode* a5), (a0, a1, a2, a3, a4, a5))
QOV_LAZY(icu_library, UChar32, u_tolower, (UChar32 a0), (a0))
QOV_LAZY(icu_library, const UNormalizer2*, unorm2_getNFCInstance, (UErrorCode* a0), (a0))
QOV_LAZY(icu_library, const UNormalizer2*, unorm2_getNFDInstance, (UErrorCode* a0), (a0))
QOV_LAZY(icu_library, const UNormalizer2*, unorm2_getNFKCInstance, (UErrorCode* a0), (a0))
QOV_LAZY(icu_library, const UNormalizer2*, unorm2_getNFKDInstance, (UErrorCode* a0), (a0))
QOV_LAZY(icu_library, int32_t, unorm2_normalize, (const UNormalizer2* a0, const UChar* a1, int32_t a2, UChar* a3, int32_t a4, UErrorCode* a5), (a0, a1, a2, a3, a4, a5))

}  // extern "C"
