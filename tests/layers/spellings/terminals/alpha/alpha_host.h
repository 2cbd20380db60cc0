#pragma once
struct AlphaHost {};
