#pragma once

// An application-wide event filter is handed the web engine's own objects too, which are built
// without type information: the sanitizer's check of an object's dynamic type would take each
// of them for a broken object. Filters marked with this skip that one check.
#define CALVORO_SEES_FOREIGN_OBJECTS __attribute__((no_sanitize("vptr")))
