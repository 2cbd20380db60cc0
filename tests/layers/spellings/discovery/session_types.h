#pragma once
struct SessionTypes {};
