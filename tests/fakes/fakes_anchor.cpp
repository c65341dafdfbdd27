// Keeps the fixture library non-empty while every fixture is header-only.
namespace zorv::test {
int fakesAnchor = 0;
}
