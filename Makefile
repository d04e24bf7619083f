# Quillary Coffer: `make run` and `make test` set everything up on a fresh Debian 12.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test test-unit test-asan test-tsan bench format clean \
        install-extension uninstall-extension

all: build

deps:
	@./scripts/install-deps.sh

# Configuring again is quick and picks up new source and test folders.
configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./scripts/run.sh $(BUILD)

# Every test, in the normal build and again under ASan and UBSan; the threaded
# test programs (the list is in tests/CMakeLists.txt) once more under TSan.
test: test-unit test-asan test-tsan

test-unit: build
	./scripts/run-tests.sh $(BUILD)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQN_SANITIZE=ON -DQN_BUILD_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	./scripts/run-tests.sh $(ASAN_BUILD)

test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQN_TSAN=ON -DQN_BUILD_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target threaded_tests
	./scripts/run-tests.sh $(TSAN_BUILD)

# The file-manager extension into the folder Nautilus loads extensions from
# (DESTDIR=... stages it). Nautilus shows the items from its next start.
install-extension: configure
	cmake --build $(BUILD) -j $(JOBS) --target quillary-coffer-sync
	DESTDIR="$(DESTDIR)" ./scripts/nautilus-extension.sh install $(BUILD)

uninstall-extension:
	DESTDIR="$(DESTDIR)" ./scripts/nautilus-extension.sh uninstall $(BUILD)

bench: build
	./scripts/run-bench.sh $(BUILD)

format:
	find Quillary_Coffer nautilus_extension devserver tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
