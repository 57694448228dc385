#include "companion/preparation.h"

namespace nuvra {

// OBS is not prepared yet: the companion starts with empty settings, no
// status provider and no actions.
Prepared PrepareOBS(const CommandLine&) { return {}; }

}  // namespace nuvra
