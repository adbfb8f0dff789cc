# Script mode: cmake -DINPUT=<bundle.pem> -DOUTPUT=<file.cpp> -P embed_ca_bundle.cmake
# Writes the bundle as one raw string literal.
file(READ "${INPUT}" pem)
string(FIND "${pem}" "-----BEGIN CERTIFICATE-----" first)
if(first EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds no PEM certificate")
endif()
string(FIND "${pem}" ")pem\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT} by cmake/embed_ca_bundle.cmake.
#include \"signalling/ca_bundle.h\"

namespace vantaglide::signalling {

std::string_view ca_bundle_pem() {
  static constexpr char pem[] = R\"pem(${pem})pem\";
  return {pem, sizeof pem - 1};
}

}  // namespace vantaglide::signalling
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
