// What lib/lazy_libs.cpp offers beyond the libraries' own functions.
#pragma once

namespace qov::lazy {

// libxml2's xmlFree, for the texts it returns. xmlFree is a variable of libxml2 (a pointer to its deallocator), which
// a library loaded on first use cannot provide under its own name.
void xml_free(void* p);

}  // namespace qov::lazy
