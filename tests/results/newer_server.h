#pragma once

// A server set up by a newer brenkor_results than this one: one more schema version, with a
// station interface version 2 beside version 1 (storing the operator with the pass, in a new
// column), as a later program would add it.
#include "results/server/server_schema.h"

namespace harness {

inline constexpr const char* kNewerStep = R"sql(
ALTER TABLE brenkor.pass ADD COLUMN operator_name text;
CREATE FUNCTION brenkor.store_pass_v2(pass json, operator_name text) RETURNS boolean
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, brenkor, pg_temp
    AS $function$
BEGIN
    IF NOT brenkor.store_pass_v1(pass) THEN
        RETURN false;
    END IF;
    UPDATE brenkor.pass p SET operator_name = store_pass_v2.operator_name
    WHERE p.seq = currval('brenkor.pass_seq_seq');
    RETURN true;
END
$function$;
REVOKE ALL ON FUNCTION brenkor.store_pass_v2(json, text) FROM PUBLIC;
CREATE OR REPLACE FUNCTION brenkor.interface_versions() RETURNS integer[]
    LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, brenkor, pg_temp
    AS $function$ SELECT ARRAY[1, 2] $function$;
DO $$
BEGIN
    IF EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'brenkor_station') THEN
        GRANT EXECUTE ON FUNCTION brenkor.store_pass_v2(json, text) TO brenkor_station;
    END IF;
END
$$;
UPDATE brenkor.schema_version SET version = version + 1;
)sql";

// The plan that makes the test's server one a newer program set up.
inline results::SchemaPlan NewerServer() {
    return {.version = results::kServerSchemaVersion, .newerSteps = {kNewerStep}};
}

}  // namespace harness
