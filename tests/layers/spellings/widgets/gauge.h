#pragma once
// A folder the layer list does not place: no rule would judge it.
struct Gauge {};
