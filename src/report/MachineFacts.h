// The machine's identifiers live with the reporting library, which sends them.
#pragma once
#include "weblog/MachineFacts.h"
