#pragma once

// Emits ui/src/contract.gen.ts from the contract's record tables: TypeScript types for every
// record, strict readers for what the interface receives, and writers for what it sends.

#include <expected>
#include <string>

#include "contract/contract.h"

namespace tarnwick::tools {

// The whole text of the TypeScript module, or why the description cannot be expressed.
std::expected<std::string, std::string> generate_typescript(
    const contract::ContractDescription& description);

}  // namespace tarnwick::tools
