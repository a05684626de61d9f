#include "contract/runtime_selection.h"

template struct tarnwick::base::json::Codec<tarnwick::contract::RuntimeSelectionDto>;
