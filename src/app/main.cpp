#include "app/run.hpp"

int main(int argc, char** argv) { glimmora::app::run(argc, argv); }
