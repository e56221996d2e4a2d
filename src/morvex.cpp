// The shared library is the subsystem libraries linked whole; this unit only
// gives the link a source of its own.
