/* Marks what the cuif library exports; everything else stays out of its symbol table. */
#ifndef CUIF_EXPORT_H
#define CUIF_EXPORT_H

#if defined(_WIN32)
#if defined(CUIF_BUILDING_LIBRARY)
#define CUIF_API __declspec(dllexport)
#else
#define CUIF_API __declspec(dllimport)
#endif
#else
#define CUIF_API __attribute__((visibility("default")))
#endif

#endif /* CUIF_EXPORT_H */
