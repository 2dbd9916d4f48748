# Turns one JSON file of data/ into a C++ source: a function qov::data::<SYMBOL>() that returns the file's text.
# Run as a build step (cmake -DINPUT=<file.json> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -P EmbedData.cmake); the text
# is one raw string literal, so the generated file compiles in no time.
file(READ ${INPUT} _text)
set(_delim "qov_data")
string(FIND "${_text}" ")${_delim}\"" _clash)
if(NOT _clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter )${_delim}\" and cannot be embedded")
endif()
file(WRITE ${OUTPUT}
  "// Generated at build time from ${INPUT}; edit that file, not this one.\n"
  "#include <string_view>\n\n"
  "namespace qov::data {\n\n"
  "std::string_view ${SYMBOL}() {\n"
  "  static constexpr char text[] = R\"${_delim}(${_text})${_delim}\";\n"
  "  return {text, sizeof(text) - 1};\n"
  "}\n\n"
  "}  // namespace qov::data\n")
