#pragma once
struct RingTwo {};
