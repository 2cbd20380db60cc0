#pragma once
struct LoopOne {};
