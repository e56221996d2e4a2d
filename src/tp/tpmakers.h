// Registers the TP connector and acceptor makers with the connection factory. Runs from a
// static initializer; tests call it too (static links drop unreferenced initializers). Any
// thread.
#pragma once

bool RegisterTransportProtocol();
