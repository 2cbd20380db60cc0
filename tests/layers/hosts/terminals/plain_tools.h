#pragma once

// What every host needs.
