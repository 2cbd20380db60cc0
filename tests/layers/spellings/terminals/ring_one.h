#pragma once
struct RingOne {};
