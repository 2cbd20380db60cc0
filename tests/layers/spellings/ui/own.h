#pragma once
struct Own {};
