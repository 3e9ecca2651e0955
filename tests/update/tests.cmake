# The interoperability and release-tool cases run the built glimmora-release.
add_dependencies(test_update glimmora-release)
