// The start-up registrations of the program, made once from main.
#pragma once

namespace tq::cmd {

// Fills every provider registry (networks, clusters, cloud access, the
// installer's clouds) and wires the installer's deployment, in the order
// the program has always made them; a second call stops the program.
void RegisterProviders();

}  // namespace tq::cmd
