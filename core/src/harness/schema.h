#pragma once

// The JSON Schema (draft 2020-12) an agent's reply must follow for one Drive instruction. It pins
// the reply's kind and the thread ids the instruction names; the finer rules (non-blank texts,
// option counts, one assessment per target) are checked when the reply is read. Pure; any thread.

#include <string>

#include "harness/drive_context.h"

namespace tarnwick::harness {

// Compact, with every object's keys in byte order, so equal instructions give equal bytes.
std::string drive_output_schema(const DriveInstruction& instruction);

}  // namespace tarnwick::harness
