// The qfix module's chief header: the host's records and the entry (host_records.h), the
// module-wide state of a run (module_state.h) and the path rules (paths.h). The maintenance and
// report parts include this one.
//
// The host hands Appstart its AppContext; every part of the module reaches the host's settings
// and names through module_state.context.
#pragma once

#include "module/host_records.h"
#include "module/module_state.h"
#include "module/paths.h"
