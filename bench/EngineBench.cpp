// End to end on the real engine: placeholder until the bridge to the Firebird client is built.
#include "Comparison.h"

namespace bench {

void RegisterEngine() {}

}  // namespace bench
