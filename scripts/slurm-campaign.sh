#!/usr/bin/env bash
# A campaign split over a Slurm job array: each array task runs one shard on its own node
# (or cores) and writes its own reports.
#
#   sbatch --array=1-4 scripts/slurm-campaign.sh scenarios/campaigns/ci.yaml
#   # when all tasks are done:
#   scripts/merge-junit.sh campaign-reports/junit-*.xml > campaign-reports/junit.xml
#
# Run it from the repository after a build (scripts/build.sh); the nodes need the build
# folder (a shared file system) and the runtime libraries scripts/setup.sh installs.
# TORVAL_SIM, TORVAL_IMAGE and TORVAL_REPORTS override where things are.
#SBATCH --job-name=torval-campaign
#SBATCH --cpus-per-task=2
#SBATCH --output=campaign-reports/slurm-%A_%a.out
set -euo pipefail
sim=${TORVAL_SIM:-build/sim/torval-sim}
image=${TORVAL_IMAGE:-build/firmware/torval64.elf}
reports=${TORVAL_REPORTS:-campaign-reports}
shard=${SLURM_ARRAY_TASK_ID:?submit as a job array: sbatch --array=1-N}
# Shards count from 1; with --array=1-N the array's size is N.
count=${SLURM_ARRAY_TASK_COUNT:-${SLURM_ARRAY_TASK_MAX:?}}
mkdir -p "$reports"
exec "$sim" test --image "$image" --shard "$shard/$count" -j "${SLURM_CPUS_PER_TASK:-1}" \
  --junit "$reports/junit-$shard.xml" --json "$reports/report-$shard.json" "${@:-scenarios/campaigns/ci.yaml}"
