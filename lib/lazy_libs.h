// What lib/lazy_libs.cpp offers beyond the libraries' own functions.
#pragma once

namespace qov::lazy {

// libxml2's xmlFree, for the texts it returns. xmlFree is a variable of libxml2 (a pointer to its deallocator), which
// a library loaded on first use cannot provide under its own name.
void xml_free(void* p);

// The function `symbol` of one of the tree's own libraries (`file`, such as libqov_phone.so), the library opened on
// the first call: looked for beside the program (a release archive's bin/<os>-<arch>/), then in lib/qov/ beside the
// program's folder (the build tree, whose test programs sit in tests/, and an installed prefix). A program that cannot
// find or open it, or finds no such function in it, stops (exit 127) with "<what>: <the reason>" on its error output.
void* own_library_function(const char* file, const char* symbol, const char* what);

}  // namespace qov::lazy
