#pragma once
// A value of the link the windows may not name.
struct PairingStore {};
