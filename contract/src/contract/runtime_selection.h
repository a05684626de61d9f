#pragma once

// The conventions every interface record follows, and the one record that travels both ways.
//
// Interface records are plain data: the subsystems that own the data build them, the command
// layer writes them. Each record states its JSON keys once, in its json_table; the same table
// drives the back end's writer, the two readers and the generated TypeScript
// (ui/src/contract.gen.ts). Keys are written in table order, every member always, absent
// optionals as null.

#include <expected>
#include <string>

#include "base/json.h"

namespace tarnwick::contract {

namespace json = base::json;

// The agent harness, provider, Provider Connection, model and reasoning level of a Grilling or
// of one Drive.
struct RuntimeSelectionDto {
  std::string harness;
  std::string provider;
  std::string provider_connection_id;
  std::string model;
  std::string reasoning_level;

  bool operator==(const RuntimeSelectionDto&) const = default;
};

json::RecordTable<RuntimeSelectionDto> json_table(json::Tag<RuntimeSelectionDto>);

[[nodiscard]] std::expected<RuntimeSelectionDto, json::Error> read_runtime_selection(
    const json::Value& value);

}  // namespace tarnwick::contract

// Each codec below is compiled once, in contract/runtime_selection.cpp, instead of in every
// unit that reads or writes the record.
extern template struct tarnwick::base::json::Codec<tarnwick::contract::RuntimeSelectionDto>;
