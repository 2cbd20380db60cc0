#pragma once
struct BetaHost {};
