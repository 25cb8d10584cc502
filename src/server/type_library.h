// The type library of the module: its source text, generated from the dispatch table.
#pragma once

#include <string>

namespace kavlo {

// The ODL source of library KAVLOLib: dispinterfaces _DKavlo (every member of the dispatch
// table) and _DKavloEvents, and coclass Kavlo.
std::string GenerateTypeLibrarySource();

}  // namespace kavlo
