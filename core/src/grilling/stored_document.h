#pragma once

// The stored Grilling document: the one JSON text in which every Grilling store keeps a Grilling
// (the SQLite payload, the marker block of a tracker issue). Pure functions; any thread.

#include <expected>
#include <string>
#include <string_view>

#include "base/json_value.h"
#include "grilling/grilling.h"

namespace tarnwick::grilling {

// Compact JSON, keys in declaration order. Fails only for a text that is not UTF-8, which no
// operation of the model lets into a Grilling.
[[nodiscard]] std::expected<std::string, base::json::Error> write_stored_grilling(
    const Grilling& grilling);

// Reads the document (object or array form) and repairs what a load repairs: a generated title
// that does not qualify is dropped and a qualifying one normalised, a missing question counter
// starts at 1, and question numbers that are not exactly 1..N are renumbered. Refuses the whole
// document when any record is malformed or its files break the Grilling's attachment rules.
[[nodiscard]] std::expected<Grilling, base::json::Error> read_stored_grilling(
    std::string_view text);

}  // namespace tarnwick::grilling
