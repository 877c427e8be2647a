// The program's version, one text for every program: "0.2.0", or "0.2.0+git123.abcdef0" for a
// build from a git checkout (the commit count and short hash of the commit built). Its
// definition is generated at build time (cmake/SorvaneVersion.cmake).
#pragma once

namespace base {

const char* version();

}  // namespace base
