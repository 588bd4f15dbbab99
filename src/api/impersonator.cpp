// CManikinComImpersonator::get: the model impersonator of the running system, handed out as the exported
// interface (the class's base is in src/impersonators).
#include "cuif/impersonator.h"

#include "api/running_system.h"
#include "impersonators/model_impersonator.h"

CManikinComImpersonator* CManikinComImpersonator::get() { return CRuntime::getInstance().system.impersonator.get(); }
