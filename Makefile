# Front door: CMake + Ninja underneath, everything lands in build/.
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: all test demo install sanitize fuzz bench clean

all: $(BUILD)/build.ninja
	cmake --build $(BUILD)

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j$$(nproc)

demo: all
	$(BUILD)/bin/ZoltAsm demo/demo.zsrc -o $(BUILD)/demo/demo && $(BUILD)/bin/ZoltRT $(BUILD)/demo/demo

# Installs into $(DESTDIR)$(PREFIX): programs in bin/ (the stub beside ZoltPC),
# stripped of their symbols and debug information, manual pages in
# share/man/man1/, documentation in share/doc/zolt/.
PREFIX ?= /usr/local
install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

# Tests under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOLT_SANITIZE=ON -DZOLT_BENCH=OFF
	cmake --build build-asan
	ctest --test-dir build-asan --output-on-failure -j$$(nproc)

# libFuzzer targets (clang), each run for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz:
	CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLT_FUZZ=ON -DZOLT_SANITIZE=ON -DZOLT_BENCH=OFF
	cmake --build build-fuzz
	fuzz/run_all build-fuzz/fuzz $(FUZZ_SECONDS)

bench: all
	@for b in $(BUILD)/bench/*; do $$b; done

clean:
	rm -rf $(BUILD) build-asan build-fuzz
