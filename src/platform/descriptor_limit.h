#pragma once

namespace vantle {

// Raises the soft limit on open descriptors to the hard one, so that many
// phones, sessions and programs fit. Called once at start.
void raiseDescriptorLimit();

} // namespace vantle
