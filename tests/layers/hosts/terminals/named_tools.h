#pragma once

// What the beta client needs.
