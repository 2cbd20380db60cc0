#pragma once
struct PlainTools {};
