#pragma once

// The strict JSON reader, the declarative record tables and the writers.

#include "base/json_record.h"
#include "base/json_value.h"
#include "base/json_writer.h"
