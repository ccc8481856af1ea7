# Top-level shortcuts. `make test` on a fresh Debian machine installs what the
# build and the tests need (when run as root and something is missing),
# builds, and runs every test. BUILD names the build tree; SANITIZE=1 builds
# with AddressSanitizer and UndefinedBehaviorSanitizer, SANITIZE=thread with
# ThreadSanitizer. TARGETS builds only the targets named (and what they
# need); TESTS runs only the tests whose names match that regular expression
# (ctest -R).

BUILD ?= build
SANITIZE ?= 0
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

DEB_PACKAGES = cmake ninja-build g++ libgtest-dev libdbd-xbase-perl python3-dbfread python3-dbf gdal-bin strace time libsqlite3-dev sqlite3 libpq-dev postgresql pkg-config

ifeq ($(SANITIZE),1)
CMAKE_FLAGS += -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
else ifeq ($(SANITIZE),thread)
CMAKE_FLAGS += -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer"
endif
TARGETS ?=
TESTS ?=

# The engine's threaded work under ThreadSanitizer (`make tsan`): rebuilds
# (reindex and pack, killed ones too, and the model's random steps among
# changes), the sorted key sets, the deferred keys of many appends and the
# rows an import reads ahead.
TSAN_TARGETS = dbase_records_tests rebuild_kill_tests zdbf_text_tests
TSAN_TESTS = ^(Rebuild|LargeRebuild|RebuildKill|Model|KeySet/Sorted|DeferredKeys|RowFeed)\.

.PHONY: all deps build test tsan install bench bench-program bench-zdbf bench-query bench-update bench-records bench-company bench-tables bench-memo bench-sql bench-journal run clean

all: build

deps:
	@missing=""; \
	for p in $(DEB_PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" -eq 0 ]; then \
	    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing; \
	  else \
	    echo "missing Debian packages:$$missing (run as root, or install them)"; exit 1; \
	  fi; \
	fi

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) $(if $(TARGETS),--target $(TARGETS))

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(if $(TESTS),-R '$(TESTS)')

tsan:
	$(MAKE) test BUILD=build-tsan SANITIZE=thread TARGETS="$(TSAN_TARGETS)" TESTS='$(TSAN_TESTS)'

# Installs the programs, the engine's library, dbase/d4.h and the CMake
# package (find_package(zemta), target zemta::dbase) under PREFIX.
PREFIX ?= /usr/local

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMTA_TESTS=OFF
	cmake --build build-bench -j $(JOBS) --target bench_catalogue_df
	./build-bench/bench/bench_catalogue_df

# Reindex, change, walk and pack of a __DF-shaped table (bench/records.cc).
bench-records: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMTA_TESTS=OFF
	cmake --build build-bench -j $(JOBS) --target bench_records
	./build-bench/bench/bench_records

# The whole program on the generated schemas L and XL (bench/program.cc).
bench-program: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMTA_TESTS=OFF
	cmake --build build-bench -j $(JOBS) --target bench_program
	./build-bench/bench/bench_program

# zdbf import and export of a million CUSTOMER rows (bench/zdbf.cc).
bench-zdbf: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMTA_TESTS=OFF
	cmake --build build-bench -j $(JOBS) --target bench_zdbf
	./build-bench/bench/bench_zdbf

# zdbf list --for, list --seek and replace on a million CUSTOMER records
# (bench/query.cc).
bench-query: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMTA_TESTS=OFF
	cmake --build build-bench -j $(JOBS) --target bench_query
	./build-bench/bench/bench_query

# zdbf import, check, reindex and exports of two tables of 1,000,000 rows
# (bench/tables.cc).
bench-tables: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMTA_TESTS=OFF
	cmake --build build-bench -j $(JOBS) --target bench_tables
	./build-bench/bench/bench_tables

# zdbf import and export of one memo of 512 MB, with peak memory (bench/memo.cc).
bench-memo: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMTA_TESTS=OFF
	cmake --build build-bench -j $(JOBS) --target bench_memo
	./build-bench/bench/bench_memo

# zdbf copy into SQL and the virtual table on a million records
# (bench/sql.cc); PG=CONNINFO adds the copy into PostgreSQL.
bench-sql: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMTA_TESTS=OFF
	cmake --build build-bench -j $(JOBS) --target bench_sql
	./build-bench/bench/bench_sql $(if $(PG),--postgresql '$(PG)')

# zemta -update restructuring a table of 1,000,000 records (bench/update.cc).
bench-update: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMTA_TESTS=OFF
	cmake --build build-bench -j $(JOBS) --target bench_update
	./build-bench/bench/bench_update

# What the locks and the looks at other programs' changes cost (bench/company.cc).
bench-company: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMTA_TESTS=OFF
	cmake --build build-bench -j $(JOBS) --target bench_company
	./build-bench/bench/bench_company

# zdbf set of one field on tables of 1,000,000 and 10,000,000 records, in
# place through the journal and on copies (bench/journal.cc).
bench-journal: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMTA_TESTS=OFF
	cmake --build build-bench -j $(JOBS) --target bench_journal
	./build-bench/bench/bench_journal

# Builds zemta and runs -parse -create SHOP on a scratch copy of the example
# schema in $(BUILD)/example, then lists what the run left in its TMP.
EXAMPLE = $(abspath $(BUILD))/example

run: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target zemta zdbf
	rm -rf $(EXAMPLE) && mkdir -p $(EXAMPLE)
	cp examples/SHOP.SCH $(EXAMPLE)/
	cd $(EXAMPLE) && $(abspath $(BUILD))/driver/zemta -parse -create SHOP
	ls -l $(EXAMPLE)/TMP

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz
