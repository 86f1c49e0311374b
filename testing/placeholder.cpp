// Test helpers and fakes of outside systems live in this folder.
namespace tq::testing {}
